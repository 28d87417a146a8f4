// Runs before the page's own script: when this page last showed the sign-in screen (and the intro
// was seen), index.html's static copy of that screen is shown at once, in the theme the window
// opened in, and what the user does on it (a provider chosen, the button in focus) is kept for the
// page's script, which takes the screen over once it knows the account status.
(function () {
  var root = document.documentElement;
  try {
    var stored = window.localStorage;
    if (stored.getItem('telv.intro') !== '1' || stored.getItem('telv.gate') !== 'signed_out') return;
  } catch (e) {
    return;
  }
  root.classList.add('first-signin');
  var picked = [];
  Object.defineProperty(window, '__telvFirstScreen', { value: { picked: picked }, enumerable: false });
  document.addEventListener(
    'click',
    function (ev) {
      var button = ev.target && ev.target.closest ? ev.target.closest('.first-screen [data-provider]') : null;
      if (button) picked.push(button.getAttribute('data-provider'));
    },
    true,
  );
  document.addEventListener('DOMContentLoaded', function () {
    var frame = document.querySelector('.first-screen');
    if (frame && window.__TELV_START_THEME__ === 'light') frame.className = frame.className.replace('theme-dark', 'theme-light');
  });
})();
