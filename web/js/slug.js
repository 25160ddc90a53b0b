// An address suggested from a name, on the article and tag forms: an
// address field marked data-slug-from follows the field it names while the
// address is empty or still the suggestion, on new entries only (a saved
// one keeps its address: links to it may be out there). Loaded as a file,
// since the administration runs no inline script.
"use strict";

(function () {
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

  for (const address of document.querySelectorAll("input[data-slug-from]")) {
    const source = document.getElementById(address.dataset.slugFrom);
    if (!source || !address.hasAttribute("data-slug-new")) continue;
    // As after a refused save: the address may still be the suggestion.
    let suggesting = address.value === "" || address.value === slug(source.value);
    address.addEventListener("input", () => {
      suggesting = false;
    });
    source.addEventListener("input", () => {
      if (suggesting) address.value = slug(source.value);
    });
  }
})();
