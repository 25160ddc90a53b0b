// Picture uploads in the article editor: the cover's upload button fills
// the cover field and shows the picture; in the text, a button, a dropped or
// a pasted picture is uploaded, its alternative text asked for, and its
// Markdown (or HTML) goes in at the cursor, on a line of its own. Loaded as a file, since the administration runs no inline script.
"use strict";

(function () {
  const UPLOAD_URL = "/admin/upload";
  const ACCEPT = "image/png,image/jpeg,image/gif,image/webp,image/avif";

  // The page's texts for the scripts (data-text-* on the editor's or the
  // site page's form; a picture field's own data-upload-done first), in
  // its language; "%s" takes the next argument.
  const texts = (document.querySelector("[data-editor], [data-upload-texts]") || document.body)
    .dataset;
  function fill(text, ...args) {
    let next = 0;
    return (text || "").replace(/%s/g, () => String(args[next++]));
  }

  // Sends one file; resolves to {url, width, height} or rejects with the
  // server's text.
  async function upload(file) {
    const body = new FormData();
    body.append("file", file, file.name || "image");
    let response;
    try {
      response = await fetch(UPLOAD_URL, {
        method: "POST",
        credentials: "same-origin",
        headers: { Accept: "application/json" },
        body,
      });
    } catch (err) {
      throw new Error(texts.textUploadOffline);
    }
    if (response.redirected || response.url.endsWith("/admin/login")) {
      throw new Error(texts.textUploadSession);
    }
    let answer = null;
    try {
      answer = await response.json();
    } catch (err) {
      answer = null;
    }
    if (!response.ok || !answer || typeof answer.url !== "string") {
      throw new Error((answer && answer.error) || fill(texts.textUploadFailed, response.status));
    }
    return answer;
  }

  // A hidden file input for a button: the button opens the chooser, and each
  // chosen file goes to `take`.
  function chooser(button, take) {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = ACCEPT;
    input.hidden = true;
    input.tabIndex = -1;
    button.insertAdjacentElement("afterend", input);
    button.addEventListener("click", () => input.click());
    input.addEventListener("change", () => {
      const file = input.files && input.files[0];
      input.value = "";
      if (file) take(file);
    });
  }

  // Runs `work` with the button disabled and the status line telling how it
  // went.
  async function withStatus(button, status, work) {
    button.disabled = true;
    status.textContent = texts.textUploading;
    status.classList.remove("upload-status--error");
    try {
      status.textContent = await work();
    } catch (err) {
      status.textContent = err.message;
      status.classList.add("upload-status--error");
    } finally {
      button.disabled = false;
    }
  }

  // ---------- The cover ----------

  // Every picture field with an upload button: the article's cover, the
  // site's logo and preview picture.
  for (const cover of document.querySelectorAll("[data-cover-upload]")) {
    const field = document.getElementById(cover.dataset.coverUpload);
    const button = cover.querySelector("[data-upload-button]");
    const status = cover.querySelector("[data-upload-status]");
    const section = cover.closest("section") || cover.parentElement;
    const showCover = (url) => {
      let picture = section.querySelector(".cover-preview");
      if (!picture) {
        picture = document.createElement("img");
        picture.className = "cover-preview";
        picture.alt = texts.textCoverAlt || "";
        section.appendChild(picture);
      }
      picture.src = url;
    };
    if (field && button && status) {
      button.hidden = false;
      chooser(button, (file) =>
        withStatus(button, status, async () => {
          const picture = await upload(file);
          field.value = picture.url;
          field.dispatchEvent(new Event("input", { bubbles: true }));
          showCover(picture.url);
          return fill(cover.dataset.uploadDone || texts.textCoverUploaded, picture.width,
            picture.height);
        }),
      );
    }
  }

  // ---------- Pictures in the text ----------

  const text = document.getElementById("text");
  if (!text) return;

  function isMarkdown() {
    const checked = document.querySelector('input[name="format"]:checked');
    return checked !== null && checked.value === "markdown";
  }

  // The picture's words for those who cannot see it, asked of the author;
  // nothing when the question is dismissed.
  function askAlternative() {
    const answer = window.prompt("Что на картинке? Текст для тех, кто её не видит:", "");
    return (answer || "").trim();
  }

  function snippetFor(url, alternative) {
    if (isMarkdown()) return "![" + alternative.replace(/([\\\[\]])/g, "\\$1") + "](" + url + ")";
    const attribute = alternative.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
    return '<img src="' + url + '" alt="' + attribute + '">';
  }

  // Puts `snippet` where the cursor is (replacing a selection), on a line of
  // its own, then lets the editor know the text changed.
  function insertAtCursor(snippet) {
    const start = text.selectionStart;
    const end = text.selectionEnd;
    const before = start > 0 && text.value[start - 1] !== "\n" ? "\n" : "";
    const after = end < text.value.length && text.value[end] !== "\n" ? "\n" : "";
    text.focus();
    text.setRangeText(before + snippet + after, start, end, "end");
    text.dispatchEvent(new Event("input", { bubbles: true }));
  }

  const bar = document.createElement("div");
  bar.className = "upload upload--text";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "button button--small";
  button.textContent = texts.textInsertPicture;
  button.setAttribute("aria-describedby", "text-upload-status");
  const status = document.createElement("p");
  status.className = "field__hint upload-status";
  status.id = "text-upload-status";
  status.setAttribute("role", "status");
  status.setAttribute("aria-live", "polite");
  bar.append(button, status);
  text.insertAdjacentElement("afterend", bar);

  const take = (file) =>
    withStatus(button, status, async () => {
      const picture = await upload(file);
      insertAtCursor(snippetFor(picture.url, askAlternative()));
      return fill(texts.textPictureInserted, picture.width, picture.height);
    });
  chooser(button, take);

  function imageOf(items) {
    for (const item of items || []) {
      const file = item.kind === "file" ? item.getAsFile() : item;
      if (file && file.type && file.type.startsWith("image/")) return file;
    }
    return null;
  }

  text.addEventListener("dragover", (event) => {
    if (event.dataTransfer && Array.from(event.dataTransfer.types).includes("Files")) {
      event.preventDefault();
      text.classList.add("is-drop-target");
    }
  });
  text.addEventListener("dragleave", () => text.classList.remove("is-drop-target"));
  text.addEventListener("drop", (event) => {
    text.classList.remove("is-drop-target");
    const file = event.dataTransfer && imageOf(event.dataTransfer.files);
    if (!file) return;
    event.preventDefault();
    take(file);
  });
  text.addEventListener("paste", (event) => {
    const file = event.clipboardData && imageOf(event.clipboardData.items);
    if (!file) return;
    event.preventDefault();
    take(file);
  });
})();
