// A resource-only test library: its resources are all there is to it.
int items_module_marker = 0;
