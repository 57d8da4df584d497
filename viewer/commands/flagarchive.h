// The caller's own archive of flagged members and its list file; member deletion.
#pragma once

namespace kx {

struct Session;

// Start-up step 16: carry-over of a kept flag archive, the packer, its presence check.
void SetUpFlagArchive(Session& s);
// Start-up step 17, second half: the packer's memory need against the free memory.
void CheckFlagArchiveMemory(Session& s);

}  // namespace kx
