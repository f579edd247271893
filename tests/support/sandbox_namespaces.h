// sandbox_namespaces: steps 1 and 2, the namespaces that a run lives in and
// the mounts that it sees.
#pragma once

#include <sys/types.h>

#include "sandbox_options.h"

namespace sandbox {

// Step 1: PID, mount and UTS namespaces (and a network one, as OPTS says),
// in a user namespace of their own when the sandbox is not root.
void unshare_namespaces(const options& opts);

// Step 2, in init of the new PID namespace: the mounts made private, /proc
// the namespace's own, /var/tmp as OPTS says, and the working folder
// entered. OUTSIDE is a process outside the namespaces, whose mounts show
// what would leak out.
void set_up_mounts(const options& opts, pid_t outside);

}  // namespace sandbox
