// A menu whose item links outside, driven by real keys through the X server: the test presses Enter
// on the focused item. The shell sends the address to the opener, and the item's own handler still
// runs: it closes the menu and gives focus back to the menu's button.
const button = document.createElement("button");
button.textContent = "Account";
const menu = document.createElement("div");
menu.setAttribute("role", "menu");
const item = document.createElement("a");
item.href = "tel:+10002";
item.target = "_blank";
item.setAttribute("role", "menuitem");
item.tabIndex = -1;
item.textContent = "Help & support";
let handled = 0;
item.addEventListener("click", () => {
  handled += 1;
  menu.remove();
  button.focus();
  setTimeout(() => {
    console.log("TELV-MENU " + JSON.stringify({ handled, closed: !menu.isConnected, focus: document.activeElement === button ? "button" : String(document.activeElement?.tagName) }));
  }, 200);
});
menu.appendChild(item);
document.body.append(menu, button);
item.focus();
console.log("TELV-MENU-READY " + (document.activeElement === item));
