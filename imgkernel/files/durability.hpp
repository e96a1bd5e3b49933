// When a write of the host waits for the disk (fsync). Every write goes to a
// working file that is renamed over the file when it is complete, which alone
// gives a reader, and a program killed at any moment, the old file or the new
// one; flushing decides what a crash of the whole system may cost.
#pragma once

namespace imgk {

enum class Durability {
  // The new file is flushed before it replaces an existing one (a page edit,
  // an output written again), so that a crash cannot leave the name on an
  // empty or partly written file where a whole one was. A new file is not
  // flushed: a crash may lose it, but nothing that was there before.
  Protective,
  // The new file and its folder are flushed before the write returns: what
  // was written survives a crash from then on.
  Always,
};

// A batch that wants many new files on disk flushes once at its end rather
// than once a file: it writes them with Durability::Protective and then
// flushes the folders it wrote into (syncfs or fsync of each folder).

}  // namespace imgk
