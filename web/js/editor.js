// The article editor: the live preview beside, below or hidden (the choice
// remembered), and the switch from Markdown to HTML, which converts the
// text. Loaded as a file, since the administration runs no inline script.
"use strict";

(function () {
  const form = document.querySelector("form[data-editor]");
  if (!form) return;
  // The page's texts for the script (data-text-* on the form), in its
  // language; "%s" takes the next argument.
  const texts = form.dataset;
  function fill(text, ...args) {
    let next = 0;
    return (text || "").replace(/%s/g, () => String(args[next++]));
  }

  // ---------- Live preview ----------

  const text = form.querySelector("#text");
  const frame = form.querySelector("#preview-frame");
  const status = form.querySelector("#preview-status");
  if (!text || !frame) return;

  const DEBOUNCE_MS = 300;
  const stylesheet = new URL(frame.dataset.stylesheet || "/css/style.css", document.baseURI).href;

  function currentFormat() {
    const checked = form.querySelector('input[name="format"]:checked');
    return checked ? checked.value : "html";
  }

  function escapeAttribute(value) {
    return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
  }

  // The fragment as readers will see it: the site's stylesheet around the
  // article's text. The frame is sandboxed, so nothing in it runs.
  function documentFor(fragment) {
    return (
      '<!DOCTYPE html><html lang="' +
      escapeAttribute(document.documentElement.lang) +
      '"><head><meta charset="utf-8">' +
      '<link rel="stylesheet" href="' + escapeAttribute(stylesheet) + '">' +
      "<title>" +
      escapeAttribute(texts.textPreviewTitle || "") +
      '</title></head><body class="preview-body"><div class="prose">' +
      fragment +
      "</div></body></html>"
    );
  }

  let timer = 0;
  let inFlight = false;
  let again = false;
  // What the pane shows, so that an unchanged text asks for nothing.
  let shown = null;

  // data-state on the frame: "pending" while the pane is behind the text,
  // "current" once it shows the latest text (styles and tests read it).
  function setState(state) {
    frame.dataset.state = state;
  }

  // The fragment `text` stands for in `format`, or an Error whose message
  // tells the author why not, in the page's language.
  async function fragmentOf(source, format) {
    let response;
    try {
      response = await fetch("/admin/preview", {
        method: "POST",
        credentials: "same-origin",
        // An ended session answers with the sign-in page: say so instead.
        redirect: "manual",
        body: new URLSearchParams({ text: source, format }),
      });
    } catch (err) {
      throw new Error(texts.textPreviewOffline);
    }
    if (response.ok) return response.text();
    throw new Error(
      response.type === "opaqueredirect"
        ? texts.textPreviewSession
        : fill(texts.textPreviewFailed, response.status),
    );
  }

  function show(source, format, fragment) {
    frame.srcdoc = documentFor(fragment);
    shown = { source, format };
    if (status) status.textContent = "";
  }

  // One request at a time; typing during a request asks for one more after.
  async function refresh() {
    setState("pending");
    if (inFlight) {
      again = true;
      return;
    }
    inFlight = true;
    const source = text.value;
    const format = currentFormat();
    try {
      show(source, format, await fragmentOf(source, format));
    } catch (err) {
      if (status) status.textContent = err.message;
    } finally {
      inFlight = false;
      if (again) {
        again = false;
        refresh();
      } else if (!timer) {
        setState("current");
      }
    }
  }

  function schedule() {
    clearTimeout(timer);
    timer = 0;
    if (!inFlight && shown && shown.source === text.value && shown.format === currentFormat()) {
      return;
    }
    setState("pending");
    timer = setTimeout(() => {
      timer = 0;
      refresh();
    }, DEBOUNCE_MS);
  }

  // ---------- Markdown to HTML ----------

  // Replaces the whole text so that the browser's undo can take it back;
  // the cursor ends at its end.
  function replaceText(value) {
    text.focus();
    text.select();
    if (!document.execCommand("insertText", false, value)) {
      text.value = value;
      text.dispatchEvent(new Event("input", { bubbles: true }));
    }
  }

  // The last conversion: switching back before any edit brings the Markdown
  // source back as it was.
  let converted = null;

  function choose(format) {
    for (const choice of form.querySelectorAll('input[name="format"]')) {
      choice.checked = choice.value === format;
    }
  }

  async function switchFormat(event) {
    const format = event.target.value;
    if (format === "markdown" && converted && converted.html === text.value) {
      replaceText(converted.markdown); // its input event brings the pane along
      converted = null;
      return;
    }
    if (format !== "html" || text.value.trim() === "") {
      converted = null;
      refresh();
      return;
    }
    // Markdown published as HTML would show its marks: the text becomes
    // the HTML it stands for.
    const source = text.value;
    setState("pending");
    // No typing while the text is away: it would be lost in the swap.
    text.readOnly = true;
    let html;
    try {
      html = await fragmentOf(source, "markdown");
    } catch (err) {
      choose("markdown");
      if (status) status.textContent = "Текст не переведён в HTML (" + err.message + "): формат прежний.";
      return;
    } finally {
      text.readOnly = false;
      setState("current");
    }
    // The pane already shows what the new text stands for.
    show(html, "html", html);
    replaceText(html);
    converted = { markdown: source, html };
    if (status) status.textContent = "Текст переведён в HTML. Выберите Markdown, чтобы вернуть его.";
  }

  text.addEventListener("input", schedule);
  for (const choice of form.querySelectorAll('input[name="format"]')) {
    choice.addEventListener("change", switchFormat);
  }
  refresh();

  // ---------- Where the preview goes ----------

  const PLACES = [
    ["beside", "Справа"],
    ["below", "Снизу"],
    ["hidden", "Скрыт"],
  ];
  const PLACE_KEY = "velmora:preview-place";
  const placement = form.querySelector("[data-preview-place]");

  function place(where) {
    form.dataset.preview = where;
    for (const button of placement ? placement.querySelectorAll("button") : []) {
      button.setAttribute("aria-pressed", String(button.value === where));
    }
  }

  let remembered = "below";
  try {
    remembered = localStorage.getItem(PLACE_KEY) || remembered;
  } catch (err) {
    // No storage: the default each time.
  }
  if (!PLACES.some(([where]) => where === remembered)) remembered = "below";
  if (placement) {
    for (const [where, label] of PLACES) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "button button--small placement__button";
      button.value = where;
      button.textContent = label;
      button.addEventListener("click", () => {
        place(where);
        try {
          localStorage.setItem(PLACE_KEY, where);
        } catch (err) {
          // Not remembered, still applied.
        }
      });
      placement.append(button);
    }
    placement.hidden = false;
  }
  place(remembered);
})();
