// Key positions (KeyboardEvent.code, independent of the keyboard layout) to Windows
// virtual-key codes and the names the panel shows for them.
(function () {
  "use strict";

  var table = {
    Backspace: [8, "Backspace"], Enter: [13, "Enter"], NumpadEnter: [13, "Num Enter"],
    Pause: [19, "Pause"], CapsLock: [20, "Caps Lock"], Space: [32, "Space"],
    PageUp: [33, "Page Up"], PageDown: [34, "Page Down"], End: [35, "End"], Home: [36, "Home"],
    ArrowLeft: [37, "Left"], ArrowUp: [38, "Up"], ArrowRight: [39, "Right"], ArrowDown: [40, "Down"],
    PrintScreen: [44, "Print Screen"], Insert: [45, "Insert"], Delete: [46, "Delete"],
    MetaLeft: [91, "Left Windows"], MetaRight: [92, "Right Windows"], ContextMenu: [93, "Menu"],
    NumpadMultiply: [106, "Num *"], NumpadAdd: [107, "Num +"], NumpadSubtract: [109, "Num -"],
    NumpadDecimal: [110, "Num ."], NumpadDivide: [111, "Num /"],
    NumLock: [144, "Num Lock"], ScrollLock: [145, "Scroll Lock"],
    ShiftLeft: [160, "Left Shift"], ShiftRight: [161, "Right Shift"],
    ControlLeft: [162, "Left Ctrl"], ControlRight: [163, "Right Ctrl"],
    AltLeft: [164, "Left Alt"], AltRight: [165, "Right Alt"],
    Semicolon: [186, ";"], Equal: [187, "="], Comma: [188, ","], Minus: [189, "-"],
    Period: [190, "."], Slash: [191, "/"], Backquote: [192, "`"], BracketLeft: [219, "["],
    Backslash: [220, "\\"], BracketRight: [221, "]"], Quote: [222, "'"], IntlBackslash: [226, "<>"],
  };
  var i;
  for (i = 0; i < 26; i++) {
    var letter = String.fromCharCode(65 + i);
    table["Key" + letter] = [65 + i, letter];
  }
  for (i = 0; i <= 9; i++) {
    table["Digit" + i] = [48 + i, String(i)];
    table["Numpad" + i] = [96 + i, "Num " + i];
  }
  for (i = 1; i <= 24; i++) table["F" + i] = [111 + i, "F" + i];

  window.virtualKeys = {
    // {vk, label} for a key event, or null for a key the hotkey cannot use.
    fromEvent: function (event) {
      var entry = table[event.code];
      return entry ? { vk: entry[0], label: entry[1] } : null;
    },
  };
})();
