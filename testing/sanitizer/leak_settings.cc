// The leak checker's settings for the programs and tests of a sanitizer build that load the window
// shell (ZV_SANITIZE links this file into them; no other build has it).
//
// The toolkit and the web engine come with the window-shell module, loaded at run time, so their
// thread-local storage is dynamic, which the leak checker's walk of thread-local storage cannot
// follow (its tracer crashes at the end of a windowed run): that storage is left out of the scan,
// and the loader's own tables, held only where the scan no longer looks, are not reported.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

// The toolkit, the web engine and the libraries below them keep their one-time allocations until
// the process ends; the leak checker reports only the program's own. The C library's message of a
// failed symbol look-up (the toolkit makes one) is held only in thread-local storage, which the
// scan leaves out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libayatana\nleak:libdbusmenu\nleak:libnotify.so\nleak:libharfbuzz.so\n"
         "leak:libgdk_pixbuf\nleak:libX11.so\nleak:libatk\nleak:libepoxy.so\n"
         "leak:zv-desktop-gui\nleak:zv-desktop-tray\nleak:ld-linux-x86-64.so\n"
         "leak:_dlerror_run\n";
}
