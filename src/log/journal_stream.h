// Whether standard error is the journal's stream, and the priority prefix the journal reads.
#pragma once

#include <cstddef>
#include <string>

namespace qn::log {

// True when `journalStream` (the value of JOURNAL_STREAM: "DEV:INODE", both decimal) names
// the device and inode that fstat(2) reports for descriptor `fd`. False when it is null,
// malformed or names another file, and when `fd` is not open. Any thread.
bool IsJournalStream(const char* journalStream, int fd);

// IsJournalStream for the process's JOURNAL_STREAM and descriptor 2. Any thread, while no
// other thread changes the environment.
bool StandardErrorIsJournal();

// Appends `n` characters of `text` to `out`, putting "<N>" (N the syslog priority `priority`,
// 0 to 7) before the first character of each line; `atLineStart` says whether `out`'s line
// has yet to begin, and is updated to what follows the appended text. Any thread.
void AppendWithPriorityPrefixes(std::string& out, const char* text, size_t n, int priority,
                                bool& atLineStart);

}  // namespace qn::log
