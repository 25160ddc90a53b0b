// Saving the administration's forms without losing them. A form marked
// data-save (the article and tag forms) is sent by this script, so that an ended session, a failed save
// and a save whose outcome is unknown keep the page and say what happened;
// a save that went through is announced ("Сохранено", with the time) on the
// page it leads to. Without the script the forms post as they always did.
// Loaded on every administration page, as a file: no inline script runs.
"use strict";

(function () {
  const FLASH_KEY = "velmora:flash";
  const LOGIN_PATH = "/admin/login";
  const POLL_MS = 2000;
  const POLL_FOR_MS = 10 * 60 * 1000;

  function clock(date) {
    return date.toLocaleTimeString("ru-RU", { hour: "2-digit", minute: "2-digit" });
  }

  // ---------- The notice above the page ----------

  // One notice at a time, at the top of the page's content. `tone` is "ok",
  // "pending", "warning" or "error"; an error interrupts, the rest wait.
  function notice(tone, text) {
    let box = document.getElementById("save-notice");
    if (!box) {
      box = document.createElement("div");
      box.id = "save-notice";
      (document.querySelector(".admin-main") || document.body).prepend(box);
    }
    box.className = "alert save-notice save-notice--" + tone;
    box.setAttribute("role", tone === "error" ? "alert" : "status");
    box.replaceChildren();
    const line = document.createElement("p");
    line.className = "save-notice__text";
    line.textContent = text;
    box.append(line);
    return box;
  }

  // "Сохранено" with the time, on the page a save led to.
  function showFlash() {
    let flash = null;
    try {
      flash = JSON.parse(sessionStorage.getItem(FLASH_KEY) || "null");
      sessionStorage.removeItem(FLASH_KEY);
    } catch (err) {
      flash = null;
    }
    // A flash left by a page that never came is stale.
    if (!flash || Date.now() - flash.at > 60000) return;
    notice("ok", "Сохранено в " + clock(new Date(flash.at)));
  }

  function leave(form, destination) {
    try {
      sessionStorage.setItem(FLASH_KEY, JSON.stringify({ at: Date.now() }));
    } catch (err) {
      // No storage: the page still changes, only the note is missing.
    }
    form.dispatchEvent(new CustomEvent("velmora:saved"));
    form.dataset.sending = "native";
    location.assign(destination);
  }

  // ---------- Sending ----------

  function bodyOf(form, submitter) {
    const body = new URLSearchParams();
    for (const [name, value] of new FormData(form)) {
      if (typeof value === "string") body.append(name, value);
    }
    if (submitter && submitter.name) body.append(submitter.name, submitter.value);
    return body;
  }

  function targetOf(form) {
    return form.getAttribute("action") || location.pathname + location.search;
  }

  function setBusy(form, busy) {
    if (busy) form.dataset.busy = "true";
    else delete form.dataset.busy;
    for (const button of form.querySelectorAll("button[type=submit]")) button.disabled = busy;
  }

  // The refused page again, sent the ordinary way: nothing was written, so
  // sending it twice costs nothing, and the browser shows the messages.
  function resubmit(form, submitter) {
    form.dataset.sending = "native";
    if (submitter) form.requestSubmit(submitter);
    else form.requestSubmit();
  }

  // Each send starts a new round: what an earlier one still waits for is
  // dropped.
  let round = 0;

  async function send(form, submitter) {
    if (form.dataset.busy) return;
    round += 1;
    setBusy(form, true);
    notice("pending", "Сохранение…");
    let response;
    try {
      response = await fetch(targetOf(form), {
        method: "POST",
        credentials: "same-origin",
        headers: { Accept: "application/json, text/html;q=0.9" },
        body: bodyOf(form, submitter),
      });
    } catch (err) {
      setBusy(form, false);
      unanswered(form, "Связь с сервером прервалась: неизвестно, сохранено ли.");
      return;
    }
    setBusy(form, false);
    const landed = new URL(response.url);
    if (landed.pathname === LOGIN_PATH) {
      sessionEnded(form, submitter);
      return;
    }
    if (response.redirected && response.ok) {
      leave(form, landed.href);
      return;
    }
    if ((response.headers.get("Content-Type") || "").startsWith("application/json")) {
      const answer = await response.json().catch(() => ({}));
      const text = answer.error || "Не сохранено: ошибка " + response.status + ".";
      if (answer.outcome === "unknown") unanswered(form, text);
      else failed(form, text);
      return;
    }
    const page = new DOMParser().parseFromString(await response.text(), "text/html");
    if (!response.ok) {
      // An error page from before the handler: its heading says what it is.
      const heading = page.querySelector("h1");
      const what = heading ? " (" + heading.textContent.trim() + ")" : "";
      failed(form, "Не сохранено: сервер ответил ошибкой " + response.status + what + ".");
      return;
    }
    // The form's page again: either its fields were refused, or the edit
    // page came back after "Применить".
    if (page.querySelector("form[data-refused]")) resubmit(form, submitter);
    else leave(form, location.href);
  }

  function failed(form, text) {
    const box = notice("error", text);
    const more = document.createElement("p");
    more.className = "save-notice__text";
    more.textContent = "Всё, что вы ввели, осталось на странице; можно сохранить ещё раз.";
    box.append(more);
  }

  // ---------- An ended session ----------

  function field(id, label, type, autocomplete) {
    const wrap = document.createElement("div");
    wrap.className = "field";
    const caption = document.createElement("label");
    caption.className = "field__label";
    caption.htmlFor = id;
    caption.textContent = label;
    const input = document.createElement("input");
    input.className = "input";
    input.id = id;
    input.type = type;
    input.autocomplete = autocomplete;
    wrap.append(caption, input);
    return { wrap, input };
  }

  // Says the session ended and offers to sign in here or in a new tab; the
  // form stays as it is, and signing in here sends it again.
  function sessionEnded(form, submitter) {
    const box = notice(
      "error",
      "Сеанс закончился: изменения не сохранены, но ничего не потеряно — всё осталось на странице. " +
        "Войдите снова и сохраните ещё раз.",
    );
    const signIn = document.createElement("form");
    signIn.className = "save-notice__signin";
    const name = field("resume-username", "Имя пользователя", "text", "username");
    const password = field("resume-password", "Пароль", "password", "current-password");
    const go = document.createElement("button");
    go.type = "submit";
    go.className = "button button--primary";
    go.textContent = "Войти и сохранить";
    const tab = document.createElement("a");
    tab.href = LOGIN_PATH;
    tab.target = "_blank";
    tab.rel = "noopener";
    tab.textContent = "или войти в новой вкладке, затем нажать «Сохранить» здесь";
    const status = document.createElement("p");
    status.className = "save-notice__text";
    status.setAttribute("role", "status");
    signIn.append(name.wrap, password.wrap, go, tab, status);
    box.append(signIn);
    name.input.focus();
    signIn.addEventListener("submit", async (event) => {
      event.preventDefault();
      go.disabled = true;
      status.textContent = "Вход…";
      try {
        const answer = await fetch(LOGIN_PATH, {
          method: "POST",
          credentials: "same-origin",
          body: new URLSearchParams({ username: name.input.value, password: password.input.value }),
        });
        if (new URL(answer.url).pathname === LOGIN_PATH) {
          status.textContent =
            answer.status === 429
              ? "Слишком много попыток входа: подождите немного и попробуйте снова."
              : "Неверное имя пользователя или пароль.";
          return;
        }
      } catch (err) {
        status.textContent = "Нет связи с сервером: попробуйте ещё раз.";
        return;
      } finally {
        go.disabled = false;
      }
      send(form, submitter);
    });
  }

  // ---------- An unknown outcome ----------

  // The fields of `form` by name, each a list of its values in order.
  function valuesOf(form) {
    const values = new Map();
    for (const [name, value] of new FormData(form)) {
      if (typeof value !== "string") continue;
      if (!values.has(name)) values.set(name, []);
      values.get(name).push(value);
    }
    return values;
  }

  // What a field is called on the page: its label, or for a group of
  // checkboxes or radios the group's heading.
  function labelOf(form, name) {
    const element = form.querySelector('[name="' + CSS.escape(name) + '"]');
    if (!element) return name;
    if (element.type === "checkbox" || element.type === "radio") {
      const group = element.closest("fieldset, section");
      const heading = group && group.querySelector("legend, h2");
      if (heading) return heading.textContent.trim();
    }
    const label = element.labels && element.labels[0];
    return label ? label.textContent.trim() : name;
  }

  // The labels of the fields whose values differ between the two forms.
  function differences(mine, stored) {
    const a = valuesOf(mine);
    const b = valuesOf(stored);
    const differing = [];
    for (const name of new Set([...a.keys(), ...b.keys()])) {
      if (JSON.stringify(a.get(name) || []) === JSON.stringify(b.get(name) || [])) continue;
      const label = labelOf(mine, name);
      if (!differing.includes(label)) differing.push(label);
    }
    return differing;
  }

  async function fetchPage(address) {
    const response = await fetch(address, { credentials: "same-origin" });
    if (!response.ok || new URL(response.url).pathname === LOGIN_PATH) return null;
    return new DOMParser().parseFromString(await response.text(), "text/html");
  }

  // The stored form and the address of its edit page: the edit page itself,
  // or for a new entry the one the list links under its address. null while
  // the database does not answer; no form when nothing is stored there.
  async function storedForm(form) {
    let address = location.pathname;
    if (form.dataset.list) {
      const list = await fetchPage(form.dataset.list);
      if (!list) return null;
      const url = form.elements.namedItem("url");
      const wanted = form.dataset.publicPrefix + (url ? url.value : "");
      const link = Array.from(list.querySelectorAll("a.table__url")).find(
        (a) => a.textContent.trim() === wanted,
      );
      const edit = link && link.closest("tr").querySelector("a.table__title");
      if (!edit) return { form: null, address: null };
      address = edit.getAttribute("href");
    }
    const page = await fetchPage(address);
    if (!page) return null;
    return { form: page.querySelector("form[data-save]"), address };
  }

  // Tells the author the outcome is unknown, then asks what is stored until
  // the database answers, and shows it.
  async function unanswered(form, text) {
    const box = notice("warning", text);
    const more = document.createElement("p");
    more.className = "save-notice__text";
    more.textContent =
      "Всё, что вы ввели, осталось на странице. Как только база данных ответит, " +
      "здесь будет видно, что в ней хранится.";
    box.append(more);
    const mine = round;
    const until = Date.now() + POLL_FOR_MS;
    while (Date.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      if (round !== mine) return; // saved again meanwhile
      let stored = null;
      try {
        stored = await storedForm(form);
      } catch (err) {
        stored = null; // no answer yet
      }
      if (stored !== null && round === mine) {
        showStored(form, stored);
        return;
      }
    }
  }

  function showStored(form, stored) {
    const now = clock(new Date());
    const differing = stored.form ? differences(form, stored.form) : null;
    if (differing !== null && differing.length === 0) {
      const box = notice("ok", "База данных ответила в " + now + ": ваши изменения сохранены.");
      form.dispatchEvent(new CustomEvent("velmora:saved"));
      if (stored.address !== location.pathname) {
        // A new entry: its next save belongs on its own edit page.
        const open = document.createElement("a");
        open.href = stored.address;
        open.textContent = "Открыть сохранённое";
        box.append(open);
      }
      return;
    }
    const box = notice(
      "error",
      "База данных ответила в " +
        now +
        ": ваши изменения не сохранены." +
        (differing ? " В базе другие значения полей: " + differing.join(", ") + "." : ""),
    );
    const more = document.createElement("p");
    more.className = "save-notice__text";
    more.textContent = "Всё, что вы ввели, осталось на странице: нажмите «Сохранить» ещё раз.";
    box.append(more);
  }

  // A form marked data-note-after (the password change) posts the ordinary
  // way, since posting it twice would count twice against the guess
  // limiter; the page its success leads to says so.
  const PENDING_KEY = "velmora:pending-note";

  function notePending() {
    let pending = null;
    try {
      pending = JSON.parse(sessionStorage.getItem(PENDING_KEY) || "null");
      sessionStorage.removeItem(PENDING_KEY);
    } catch (err) {
      pending = null;
    }
    if (!pending || Date.now() - pending.at > 60000 || !document.referrer) return;
    // Refused, the form comes back to its own address; a success leaves it.
    const from = new URL(document.referrer).pathname;
    if (from !== pending.from || location.pathname === pending.from) return;
    notice("ok", pending.what + ". Сохранено в " + clock(new Date()));
  }

  for (const form of document.querySelectorAll("form[data-note-after]")) {
    form.addEventListener("submit", () => {
      try {
        sessionStorage.setItem(
          PENDING_KEY,
          JSON.stringify({ at: Date.now(), from: location.pathname, what: form.dataset.noteAfter }),
        );
      } catch (err) {
        // No storage: no note, the change stands.
      }
    });
  }

  // ---------- Start ----------

  showFlash();
  notePending();
  for (const form of document.querySelectorAll("form[data-save]")) {
    form.addEventListener("submit", (event) => {
      if (form.dataset.sending === "native") return;
      event.preventDefault();
      send(form, event.submitter);
    });
  }
})();
