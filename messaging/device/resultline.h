// The result line: the one-line outcome of the last device operation.
#pragma once

#include <QString>

class GsmOut;
class GsmIn;

namespace sendrun {

// "ERROR <code> : <description>", "SUCCESS, MessageReference = <n>" or "SUCCESS" (also for a send
// that succeeded without a reference, 23140).
QString formatResult(int code, bool sending, int messageReference, const QString &description);

// Whose last error the line reports.
enum class ResultFrom { Out, In };
// A send's success line names the message reference; any other operation's does not.
enum class ResultOf { Send, Other };

// Reads the outcome from `out` or `in`; the description always comes from `in`.
// The code read is returned through `code` when given.
QString GetResult(GsmOut &out, GsmIn &in, ResultFrom from, ResultOf of, int *code = nullptr);

} // namespace sendrun
