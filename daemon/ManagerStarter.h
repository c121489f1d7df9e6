// Makes sure the key manager runs once keys were added: looks for it with
// pgrep and starts it through its launch script when none runs.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The daemon's start request for the key manager; each starter thread owns
// its copy.
struct ManagerToolRequest
{
    uint64_t operation; // 2: start the key manager unless it runs; else only look
    bool show;          // true: with its window shown; false: hidden ("-sys")
};

constexpr uint64_t MANAGER_TOOL_START = 2;
// How often the key manager starter looks for a running key manager before it
// gives up.
constexpr int MANAGER_TOOL_MAX_CHECKS = 10;

// Thread body of the starter.
int startOrStopUkeyManagerTool(const ManagerToolRequest* request);
// Starts the starter on a thread of its own with its own copy of the request;
// 0 when the thread runs.
int runThreadManagerTool(const ManagerToolRequest& request);

// Running key managers in `pgrep` output: the non-blank pieces between
// carriage returns and line feeds, up to the first NUL byte.
int countRunningProcesses(const QByteArray& pgrepOutput);
// The launch script beside the key manager's installed path.
QString managerToolScriptPath();
