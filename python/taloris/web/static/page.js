// SPDX-License-Identifier: BSD-2-Clause
// Conveniences only: every page works without this file. A change of a
// filter runs the search again; "/" puts the cursor in the search box.
"use strict";
document.addEventListener("DOMContentLoaded", function () {
  var form = document.querySelector("form.search");
  if (form) {
    // Empty fields stay out of the URL, so that it says only the search.
    var leaveOutEmpty = function () {
      form.querySelectorAll("input, select").forEach(function (field) {
        if (field.name && field.value === "") field.disabled = true;
      });
    };
    form.addEventListener("submit", leaveOutEmpty);
    form.querySelectorAll("select").forEach(function (select) {
      select.addEventListener("change", function () {
        leaveOutEmpty();
        form.submit();
      });
    });
  }
  document.addEventListener("keydown", function (event) {
    var box = document.getElementById("q");
    var typing = event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement;
    if (box && event.key === "/" && !typing) {
      event.preventDefault();
      box.focus();
      box.select();
    }
  });
});
