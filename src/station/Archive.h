#pragma once
// The end of an event: every photo of this station's operator codes goes,
// file and row. Codes match exactly; each file path is built inside the
// photo folder ("Database Path" + "images/" + code/roll/file), so a code or
// file name that would leave it deletes nothing. A row goes only when its
// file is gone or was never there; what could not be deleted is logged and
// its row kept, so nothing is left pointing at a file that was removed
// without its row being told.

namespace tvx::station {

// Returns the number of rows deleted.
int DeleteArchivePhotos();

} // namespace tvx::station
