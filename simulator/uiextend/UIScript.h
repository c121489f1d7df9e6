// Scripted answers and the journal of the UI extension, for tests.
//
// ZVSIM_UI_SCRIPT names a text file of answers, one per line, consumed from
// the top by whichever process asks next (the file is rewritten under a
// lock):
//   VerifyPin <pin> | VerifyPin cancel
//   ChangePin <old> <new> [<confirmation>] | ChangePin cancel
//   SetPin <new> [<confirmation>] | SetPin cancel
//   MessageBox <answer>                 (1 OK, 2 Cancel; default 1)
//   InitTokenWithDefConfig ok|cancel|<code>
//   Hold <file>                         the next PIN dialog stays open (journal
//                                       "<Op> held") until <file> exists
// ZVSIM_UI_JOURNAL names a file to which every call appends one line. The
// journal never holds a PIN.
#pragma once

#include "SimText.h"

#include <string>
#include <vector>

namespace zvsim
{

class UIScript
{
public:
    enum class Answer
    {
        Given,     // fields hold the answer's words
        Cancel,    // "cancel"
        Exhausted, // no line left for this operation
        Mismatch   // the next line is for another operation (left in place)
    };

    static bool active();
    // The next answer for `operation`, consumed when it matches.
    static Answer next(const std::string& operation, std::vector<std::string>& fields);
    static void journal(const std::string& line);
};

} // namespace zvsim
