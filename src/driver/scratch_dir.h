// scratch_dir: whether a folder may hold the run's scratch files, which
// the command lines open by their names.
#pragma once

#include <string>

namespace bannerpeek {

// Whether DIR may hold files that the command lines open by their names:
// whether it is owned by root or by this user, and no one else may rename
// or unlink in it, for it is sticky or only they may write to it (its
// group too, when that is root's; ACL entries count). Anyone else who may
// could rename a link over a name of the run's between its creation and a
// command line's open: then it says why and returns false. A DIR that
// cannot be examined is left for the files' creation to report.
bool scratch_dir_is_safe(const std::string& dir);

}  // namespace bannerpeek
