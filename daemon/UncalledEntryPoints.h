// Entry points of the daemon that neither program calls; kept for the callers
// that expect them.
#pragma once

#include <cstdint>

// The device handle of the last key opened for a PIN dialog.
extern uint64_t g_szHandles;

int threadApplicaqtionExec();
int runThreadApplicaqtionExec();
int receSignal_ShowDialog(int signum);
int runThreadShowDialog();
void sendSignalBack(uint64_t code, int value);
// PIN dialogs of the UI extension on the single present key.
uint64_t call_ZVUIEx_VerifyPin(uint64_t pinType);
uint64_t call_ZVUIEx_ChangePin(uint64_t pinType);
