// A resource-only library for the entry point tests: template 102 and the
// strings, bitmaps and accelerators of the status window.
int statuswin_resource_marker = 0;
