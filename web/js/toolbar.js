// The article text's toolbar and shortcuts (heading, bold, italic, link,
// list, quote, code, picture; Ctrl+B, Ctrl+I, Ctrl+K), in Markdown or HTML
// as the format says, and the word count with the reading time. Edits go
// through the browser's own insertion, so Ctrl+Z takes them back. Its texts
// are the data-text-* attributes of its own script element.
"use strict";

(function () {
  const texts = document.currentScript.dataset;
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
        const line = wholeLines().replace(/^#+\s*/, "") || texts.textSampleHeading;
        put("## " + line, 3, 3 + line.length);
      } else {
        wrap("<h2>", "</h2>", texts.textSampleHeading);
      }
    },
    bold: () =>
      isMarkdown()
        ? wrap("**", "**", texts.textSampleBold)
        : wrap("<strong>", "</strong>", texts.textSampleBold),
    italic: () =>
      isMarkdown()
        ? wrap("*", "*", texts.textSampleItalic)
        : wrap("<em>", "</em>", texts.textSampleItalic),
    link: () => {
      // The address is selected, ready for a paste.
      const words = selected() || texts.textSampleLink;
      const value = isMarkdown()
        ? "[" + words + "](https://)"
        : '<a href="https://">' + words + "</a>";
      const at = value.indexOf("https://");
      put(value, at, at + "https://".length);
    },
    list: () => {
      if (isMarkdown()) {
        prefixLines("- ", texts.textSampleItem);
        return;
      }
      const items = (wholeLines() || texts.textSampleItem)
        .split("\n")
        .map((line) => "  <li>" + line + "</li>")
        .join("\n");
      block("<ul>\n" + items + "\n</ul>");
    },
    quote: () => {
      if (isMarkdown()) prefixLines("> ", texts.textSampleQuote);
      else wrap("<blockquote>", "</blockquote>", texts.textSampleQuote);
    },
    code: () => {
      const inner = selected();
      if (isMarkdown()) {
        if (inner.includes("\n")) block("```\n" + inner.replace(/\n$/, "") + "\n```");
        else wrap("`", "`", texts.textSampleCode);
        return;
      }
      // In HTML the code is shown, not read as markup.
      const shown = inner.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
      if (inner.includes("\n")) block("<pre><code>" + shown + "</code></pre>");
      else {
        const code = shown || texts.textSampleCode;
        put("<code>" + code + "</code>", 6, 6 + code.length);
      }
    },
    picture: () => {
      const upload = document.querySelector(".upload--text button");
      if (upload) upload.click();
    },
  };

  const BUTTONS = [
    ["heading", "H", texts.textHeading],
    ["bold", "B", texts.textBold],
    ["italic", "I", texts.textItalic],
    ["link", texts.textLink, texts.textLinkShortcut],
    ["list", texts.textList, texts.textList],
    ["quote", texts.textQuote, texts.textQuote],
    ["code", texts.textCode, texts.textCode],
    ["picture", texts.textPicture, texts.textPicture],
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

  // The text of `name` in the plural form the page's language gives `n`:
  // data-text-words-one, -few, -many, -other.
  const plurals = new Intl.PluralRules(texts.textLocale);
  function plural(name, n) {
    const form = plurals.select(n);
    const text = texts[name + form[0].toUpperCase() + form.slice(1)] || texts[name + "Other"];
    return text.replace("%s", () => n.toLocaleString(texts.textLocale));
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
    counter.textContent = plural("textWords", n) + " · " + plural("textReading", minutes);
  }
  text.addEventListener("input", count);
  count();
})();
