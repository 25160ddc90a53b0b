// The article text's toolbar and shortcuts (heading, bold, italic, link,
// list, quote, code, picture; Ctrl+B, Ctrl+I, Ctrl+K), in Markdown or HTML
// as the format says, and the word count with the reading time. Edits go
// through the browser's own insertion, so Ctrl+Z takes them back.
"use strict";

(function () {
  const text = document.getElementById("text");
  const bar = document.querySelector("[data-toolbar]");
  if (!text || !bar) return;

  const WORDS_PER_MINUTE = 180;

  function isMarkdown() {
    const checked = document.querySelector('input[name="format"]:checked');
    return checked === null || checked.value === "markdown";
  }

  // Puts `value` over the selection, then selects `from`..`to` of it.
  function put(value, from = value.length, to = from) {
    const start = text.selectionStart;
    text.focus();
    if (!document.execCommand("insertText", false, value)) {
      text.setRangeText(value, start, text.selectionEnd, "end");
      text.dispatchEvent(new Event("input", { bubbles: true }));
    }
    text.setSelectionRange(start + from, start + to);
  }

  function selected() {
    return text.value.slice(text.selectionStart, text.selectionEnd);
  }

  // The selection, or `placeholder` selected once inserted.
  function wrap(before, after, placeholder) {
    const inner = selected() || placeholder;
    put(before + inner + after, before.length, before.length + inner.length);
  }

  // Widens the selection to whole lines; a selection that ends at the start
  // of a line leaves that line out.
  function wholeLines() {
    const value = text.value;
    const start = value.lastIndexOf("\n", text.selectionStart - 1) + 1;
    let last = text.selectionEnd;
    if (last > text.selectionStart && value[last - 1] === "\n") last -= 1;
    let end = value.indexOf("\n", last);
    if (end < 0) end = value.length;
    text.setSelectionRange(start, end);
    return value.slice(start, end);
  }

  // A block on lines of its own: a line break before and after unless the
  // text already has one there.
  function block(value) {
    const start = text.selectionStart;
    const end = text.selectionEnd;
    const before = start > 0 && text.value[start - 1] !== "\n" ? "\n" : "";
    const after = end < text.value.length && text.value[end] !== "\n" ? "\n" : "";
    put(before + value + after, before.length, before.length + value.length);
  }

  function prefixLines(prefix, placeholder) {
    const lines = wholeLines() || placeholder;
    const value = lines
      .split("\n")
      .map((line) => prefix + line)
      .join("\n");
    put(value, 0, value.length);
  }

  const ACTIONS = {
    heading: () => {
      if (isMarkdown()) {
        const line = wholeLines().replace(/^#+\s*/, "") || "Заголовок";
        put("## " + line, 3, 3 + line.length);
      } else {
        wrap("<h2>", "</h2>", "Заголовок");
      }
    },
    bold: () => (isMarkdown() ? wrap("**", "**", "жирный") : wrap("<strong>", "</strong>", "жирный")),
    italic: () => (isMarkdown() ? wrap("*", "*", "курсив") : wrap("<em>", "</em>", "курсив")),
    link: () => {
      // The address is selected, ready for a paste.
      const words = selected() || "ссылка";
      const value = isMarkdown()
        ? "[" + words + "](https://)"
        : '<a href="https://">' + words + "</a>";
      const at = value.indexOf("https://");
      put(value, at, at + "https://".length);
    },
    list: () => {
      if (isMarkdown()) {
        prefixLines("- ", "пункт");
        return;
      }
      const items = (wholeLines() || "пункт")
        .split("\n")
        .map((line) => "  <li>" + line + "</li>")
        .join("\n");
      block("<ul>\n" + items + "\n</ul>");
    },
    quote: () => {
      if (isMarkdown()) prefixLines("> ", "цитата");
      else wrap("<blockquote>", "</blockquote>", "цитата");
    },
    code: () => {
      const inner = selected();
      if (isMarkdown()) {
        if (inner.includes("\n")) block("```\n" + inner.replace(/\n$/, "") + "\n```");
        else wrap("`", "`", "код");
        return;
      }
      // In HTML the code is shown, not read as markup.
      const shown = inner.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
      if (inner.includes("\n")) block("<pre><code>" + shown + "</code></pre>");
      else put("<code>" + (shown || "код") + "</code>", 6, 6 + (shown || "код").length);
    },
    picture: () => {
      const upload = document.querySelector(".upload--text button");
      if (upload) upload.click();
    },
  };

  const BUTTONS = [
    ["heading", "H", "Заголовок"],
    ["bold", "B", "Жирный (Ctrl+B)"],
    ["italic", "I", "Курсив (Ctrl+I)"],
    ["link", "Ссылка", "Ссылка (Ctrl+K)"],
    ["list", "Список", "Список"],
    ["quote", "Цитата", "Цитата"],
    ["code", "Код", "Код"],
    ["picture", "Картинка", "Картинка"],
  ];
  for (const [action, face, name] of BUTTONS) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "toolbar__button toolbar__button--" + action;
    button.textContent = face;
    button.title = name;
    button.setAttribute("aria-label", name);
    button.dataset.action = action;
    // The text keeps its selection while the button is pressed.
    button.addEventListener("mousedown", (event) => event.preventDefault());
    button.addEventListener("click", () => ACTIONS[action]());
    bar.append(button);
  }
  bar.hidden = false;

  // One stop in the tab order; the arrows, Home and End move along the bar.
  const buttons = Array.from(bar.querySelectorAll("button"));
  buttons.forEach((b, i) => (b.tabIndex = i === 0 ? 0 : -1));
  bar.addEventListener("keydown", (event) => {
    const at = buttons.indexOf(document.activeElement);
    const to = {
      ArrowRight: at + 1,
      ArrowLeft: at - 1,
      Home: 0,
      End: buttons.length - 1,
    }[event.key];
    if (at < 0 || to === undefined) return;
    event.preventDefault();
    const next = buttons[(to + buttons.length) % buttons.length];
    buttons[at].tabIndex = -1;
    next.tabIndex = 0;
    next.focus();
  });

  const SHORTCUTS = { b: "bold", i: "italic", k: "link" };
  text.addEventListener("keydown", (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
    // By the key's place, so that a Russian layout works too.
    const letter = /^Key[A-Z]$/.test(event.code) ? event.code.slice(3).toLowerCase() : event.key;
    const action = SHORTCUTS[letter];
    if (!action) return;
    event.preventDefault();
    ACTIONS[action]();
  });

  // ---------- Words and reading time ----------

  const counter = document.querySelector("[data-word-count]");

  function plural(n, one, few, many) {
    const tens = n % 100;
    const units = n % 10;
    if (tens >= 11 && tens <= 14) return many;
    if (units === 1) return one;
    if (units >= 2 && units <= 4) return few;
    return many;
  }

  // The words a reader reads: tags, addresses of links and pictures and
  // Markdown's marks do not count.
  function words(source) {
    const prose = source
      .replace(/<[^>]*>/g, " ")
      .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
      .replace(/&[a-z#0-9]+;/gi, " ");
    return (prose.match(/[\p{L}\p{N}]+(?:[-'’][\p{L}\p{N}]+)*/gu) || []).length;
  }

  function count() {
    if (!counter) return;
    const n = words(text.value);
    const minutes = Math.max(1, Math.round(n / WORDS_PER_MINUTE));
    counter.textContent =
      n.toLocaleString("ru-RU") +
      " " +
      plural(n, "слово", "слова", "слов") +
      " · чтение около " +
      minutes +
      " " +
      plural(minutes, "минуты", "минут", "минут");
  }
  text.addEventListener("input", count);
  count();
})();
