// The reader's colour scheme: the system's, unless they picked one with the
// header's switch, which is remembered in this browser. Loaded from <head>
// (an inline script would need a CSP exception) so that the first paint is
// already in the chosen scheme.
(function () {
  "use strict";
  var key = "velmora-theme";
  var root = document.documentElement;
  var system = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  var unsaved = ""; // the pick, when this browser refuses to store it

  function chosen() {
    try {
      var value = window.localStorage.getItem(key);
      if (value === "light" || value === "dark") return value;
    } catch (e) {
      // storage refused (blocked site data): the pick lasts for this page
    }
    return unsaved;
  }

  function scheme() {
    return chosen() || (system && system.matches ? "dark" : "light");
  }

  // data-theme: the reader's pick, which the style sheet obeys over the
  // system; data-scheme: the scheme shown, for the switch's icon.
  function apply() {
    var pick = chosen();
    if (pick) root.setAttribute("data-theme", pick);
    else root.removeAttribute("data-theme");
    var shown = scheme();
    root.setAttribute("data-scheme", shown);
    var button = document.querySelector(".theme-switch");
    if (button) button.setAttribute("aria-pressed", shown === "dark" ? "true" : "false");
  }

  apply();
  if (system && system.addEventListener) system.addEventListener("change", apply);

  document.addEventListener("DOMContentLoaded", function () {
    var button = document.querySelector(".theme-switch");
    if (!button) return;
    // Without this script the switch could do nothing, so it stays hidden.
    button.hidden = false;
    apply();
    button.addEventListener("click", function () {
      var next = scheme() === "dark" ? "light" : "dark";
      unsaved = next;
      try {
        window.localStorage.setItem(key, next);
      } catch (e) {
        // kept in `unsaved` only
      }
      apply();
    });
  });
})();
