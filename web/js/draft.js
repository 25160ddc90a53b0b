// Keeping what the author types: every field of the form marked data-keep
// goes to the browser's storage as it changes; leaving the page with unsaved
// changes asks first; a version kept by a tab that was closed or crashed is
// offered when the form opens again. save.js tells this script when a save
// went through ("velmora:saved"), and the kept version goes.
"use strict";

(function () {
  const form = document.querySelector("form[data-keep]");
  if (!form) return;
  const key = "velmora:draft:" + location.pathname;

  function snapshot() {
    const fields = [];
    for (const [name, value] of new FormData(form)) {
      if (typeof value === "string") fields.push([name, value]);
    }
    return fields;
  }

  const same = (a, b) => a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b);

  // What is stored; null on a page that came back refused, whose fields
  // were never saved.
  let stored = form.hasAttribute("data-refused") ? null : snapshot();

  function read() {
    try {
      const kept = JSON.parse(localStorage.getItem(key) || "null");
      return kept && Array.isArray(kept.fields) ? kept : null;
    } catch (err) {
      return null;
    }
  }

  function keep() {
    const fields = snapshot();
    try {
      if (same(fields, stored)) localStorage.removeItem(key);
      else localStorage.setItem(key, JSON.stringify({ at: Date.now(), fields }));
    } catch (err) {
      // Storage full or turned off: leaving the page still asks.
    }
  }

  // Puts `fields` into the form, then lets the preview and the counts
  // catch up.
  function restore(fields) {
    const values = new Map();
    for (const [name, value] of fields) {
      if (!values.has(name)) values.set(name, []);
      values.get(name).push(value);
    }
    for (const element of form.elements) {
      if (!element.name || ["submit", "button", "file"].includes(element.type)) continue;
      const list = values.get(element.name) || [];
      if (element.type === "checkbox" || element.type === "radio") {
        element.checked = list.includes(element.value);
      } else {
        element.value = list.length > 0 ? list.shift() : "";
      }
    }
    const text = form.querySelector("#text");
    if (text) text.dispatchEvent(new Event("input", { bubbles: true }));
    keep();
  }

  function when(at) {
    return new Date(at).toLocaleString("ru-RU", {
      day: "numeric",
      month: "long",
      hour: "2-digit",
      minute: "2-digit",
    });
  }

  function button(text, primary) {
    const element = document.createElement("button");
    element.type = "button";
    element.className = "button button--small" + (primary ? " button--primary" : "");
    element.textContent = text;
    return element;
  }

  // Offers a kept version that differs from what the page shows.
  function offer(kept) {
    const box = document.createElement("div");
    box.className = "alert alert--warning draft-offer";
    box.setAttribute("role", "status");
    const text = document.createElement("p");
    text.className = "draft-offer__text";
    text.textContent =
      "Есть несохранённая версия от " +
      when(kept.at) +
      ": она осталась после закрытой вкладки или сбоя.";
    const take = button("Восстановить", true);
    const drop = button("Удалить её", false);
    box.append(text, take, drop);
    form.before(box);
    take.addEventListener("click", () => {
      restore(kept.fields);
      text.textContent = "Несохранённая версия восстановлена: сохраните её, чтобы она осталась.";
      take.remove();
      drop.remove();
    });
    drop.addEventListener("click", () => {
      try {
        localStorage.removeItem(key);
      } catch (err) {
        // Nothing to remove it from.
      }
      box.remove();
    });
  }

  const kept = read();
  if (kept && !same(kept.fields, snapshot())) offer(kept);
  else if (kept && stored !== null) keep(); // the same as stored: no longer needed

  form.addEventListener("input", keep);
  form.addEventListener("change", keep);
  form.addEventListener("velmora:saved", () => {
    stored = snapshot();
    keep();
  });
  window.addEventListener("beforeunload", (event) => {
    if (form.dataset.sending === "native" || same(snapshot(), stored)) return;
    event.preventDefault();
    event.returnValue = "";
  });
})();
