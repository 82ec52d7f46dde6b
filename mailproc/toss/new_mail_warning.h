// The netmail that tells the SysOp that personal mail has arrived in a toss
// run: from "Norva" to the "SysOp name", main address to main address.
#pragma once

namespace norva {

// At the end of Toss. Does nothing unless "New mail warning" is on and
// personal messages were written in this run. Fills the run's message
// buffer and writes it as a system message under a final *.MSG name in the
// netmail directory; a message that cannot be written is reported on the
// console by the writer.
void sendNewMailWarning();

}  // namespace norva
