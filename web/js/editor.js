// The article editor: the live preview beside the text and the address
// suggested from the title. Loaded as a file, since the administration runs
// no inline script.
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

  // ---------- Address from the title ----------

  // The same spelling the server gives heading anchors.
  const CYRILLIC = {
    а: "a", б: "b", в: "v", г: "g", д: "d", е: "e", ё: "e", ж: "zh", з: "z", и: "i", й: "y",
    к: "k", л: "l", м: "m", н: "n", о: "o", п: "p", р: "r", с: "s", т: "t", у: "u", ф: "f",
    х: "h", ц: "ts", ч: "ch", ш: "sh", щ: "shch", ъ: "", ы: "y", ь: "", э: "e", ю: "yu", я: "ya",
  };

  // Lower-case Latin letters and digits; Cyrillic transliterated; every other
  // run of characters one hyphen, none at either end.
  function slug(text) {
    let out = "";
    let gap = false;
    for (const ch of text.toLowerCase()) {
      let piece;
      if (Object.prototype.hasOwnProperty.call(CYRILLIC, ch)) {
        piece = CYRILLIC[ch];
        if (piece === "") continue;
      } else if (/^[a-z0-9]$/.test(ch)) {
        piece = ch;
      } else {
        gap = true;
        continue;
      }
      if (gap && out !== "") out += "-";
      gap = false;
      out += piece;
    }
    return out;
  }

  const title = form.querySelector("#title");
  const address = form.querySelector("#url");
  if (title && address) {
    // A saved article keeps its address (links to it may be out there); a
    // new one follows its title while the address is empty or still the
    // suggestion, as after a refused save.
    const isNew = form.hasAttribute("data-new-article");
    let suggesting = isNew && (address.value === "" || address.value === slug(title.value));
    address.addEventListener("input", () => {
      suggesting = false;
    });
    title.addEventListener("input", () => {
      if (suggesting) address.value = slug(title.value);
    });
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

  // data-state on the frame: "pending" while the pane is behind the text,
  // "current" once it shows the latest text (styles and tests read it).
  function setState(state) {
    frame.dataset.state = state;
  }

  // One request at a time; typing during a request asks for one more after.
  async function refresh() {
    setState("pending");
    if (inFlight) {
      again = true;
      return;
    }
    inFlight = true;
    try {
      const response = await fetch("/admin/preview", {
        method: "POST",
        credentials: "same-origin",
        // An ended session answers with the sign-in page: say so instead.
        redirect: "manual",
        body: new URLSearchParams({ text: text.value, format: currentFormat() }),
      });
      if (response.ok) {
        frame.srcdoc = documentFor(await response.text());
        if (status) status.textContent = "";
      } else if (status) {
        status.textContent =
          response.type === "opaqueredirect"
            ? texts.textPreviewSession
            : fill(texts.textPreviewFailed, response.status);
      }
    } catch (err) {
      if (status) status.textContent = texts.textPreviewOffline;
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
    setState("pending");
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = 0;
      refresh();
    }, DEBOUNCE_MS);
  }

  text.addEventListener("input", schedule);
  for (const choice of form.querySelectorAll('input[name="format"]')) {
    choice.addEventListener("change", refresh);
  }
  refresh();
})();
