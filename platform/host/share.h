// Deny-write sharing on a POSIX host.
#pragma once

namespace host {

// True while some process has the file behind `fd` (opened read-only) open
// for writing. A read lease is refused exactly then. Where the host cannot
// tell (a file system without leases, a file of another owner), false. Also
// true when the lease taken for the test cannot be given back: the caller
// must then close `fd`.
bool OpenForWritingElsewhere(int fd);

}  // namespace host
