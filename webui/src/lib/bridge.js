// The desktop shell's command bridge, present only inside its main window, where the shell puts
// `window.zorvek` into the page. The page calls a command by name with an object of named
// arguments and gets a Promise of the answer. In a plain browser there is none, and the features
// that need it say so instead.

function findBridge() {
  const w = typeof window === 'undefined' ? {} : window;
  if (w.zorvek && typeof w.zorvek.invoke === 'function') {
    return (command, args) => w.zorvek.invoke(command, args ?? {});
  }
  return null;
}

// Tells the desktop shell which view the page shows and the names of its navigation, once the view
// is on the screen: the shell's window listens for this event (in a plain browser nothing does).
export function announceShown(view, navigation) {
  window.dispatchEvent(new CustomEvent('zorvek-shown', { detail: { view, navigation } }));
}

export function hasBridge() {
  return findBridge() !== null;
}

export function invoke(command, args) {
  const bridge = findBridge();
  if (!bridge) return Promise.reject(new Error('The desktop command bridge is not available here'));
  return bridge(command, args);
}
