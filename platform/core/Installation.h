// An installed copy of the project sets up a new machine root by itself: the
// installation carries a template root (its registry, the install folder,
// the driver's files), and the first process that finds a root without a
// registry lays the template into it.
#pragma once

#include <string>

namespace vl::installation {

// The template root of the installation this library belongs to
// (<prefix>/share/valto/root beside <prefix>/lib/valto), or empty when the
// library runs from a build folder.
std::string template_root();

// Lays `from` into `root` when `root` holds no registry.db yet: folders are
// made, regular files copied, symbolic links made again pointing at what
// they point at in the installation (the program files stay the
// installation's), each file put in place by a rename so that processes that
// set the same root up at once see whole files, and the registry last, so
// that a root with a registry is one that is set up. True when the root was
// set up by this call.
bool set_up_from(const std::string& from, const std::string& root);

} // namespace vl::installation
