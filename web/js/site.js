// The site page's menu editor: buttons that move a link up or down the list.
// The rows stay where they are; their fields trade values, so the form posts
// the links in the order shown. Loaded as a file, since the administration
// runs no inline script.
"use strict";

(function () {
  const rows = Array.from(document.querySelectorAll("[data-menu-row]"));
  if (rows.length < 2) return;

  const fields = (row) => Array.from(row.querySelectorAll("input, select"));
  // The buttons' names, in the page's language (data-text-* on the list);
  // "%s" takes the link's number.
  const texts = document.querySelector("[data-menu-editor]").dataset;
  const named = (text, number) => (text || "").replace("%s", String(number));

  function swap(a, b) {
    const from = fields(a);
    const to = fields(b);
    from.forEach((field, i) => {
      const value = field.value;
      field.value = to[i].value;
      to[i].value = value;
    });
  }

  rows.forEach((row, i) => {
    const bar = document.createElement("div");
    bar.className = "menu-editor__moves";
    const button = (text, label, target) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "button button--small button--ghost";
      b.textContent = text;
      b.setAttribute("aria-label", named(label, i + 1));
      b.disabled = target === undefined;
      b.addEventListener("click", () => {
        swap(row, target);
        (fields(target)[0] || target).focus();
      });
      return b;
    };
    bar.append(
      button("↑", texts.textMoveUp, rows[i - 1]),
      button("↓", texts.textMoveDown, rows[i + 1]),
    );
    row.append(bar);
  });
})();
