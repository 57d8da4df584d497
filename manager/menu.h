// Start-up of the maintenance manager, its framed menu and the key loop that runs the actions.
#pragma once

#include <string>
#include <string_view>

#include "manager/state.h"

namespace kx {

// Where an action sends the menu afterwards.
enum class MenuNext { kShowMenu, kRedrawMenu, kQuit };

// KXMM.CNF's bytes as the seven normalised lines (missing lines are empty).
KxmmConfig ParseKxmmConfig(std::string_view bytes);

// The colour attributes: PCBSM.CLR's bytes (empty = no file) on a colour adapter, the fixed
// monochrome set otherwise.
MenuAttributes ChooseAttributes(bool colourAdapter, std::string_view clrBytes);

// "7:5:0" and "3-9-1994": the numbers without leading zeros.
std::string StampTimeText(const FileStamp& stamp);
std::string StampDateText(const FileStamp& stamp);

// The text of menu item n (1-9) as shown, 40 characters.
std::string MenuItemText(int item, const std::string& fileName);

// The whole program: start-up, the menu until Quit or the end of the run (ManagerEnd: no Enter
// is handed on, the screen stays as it is). Returns the exit code (always 0).
int ManagerMain(ManagerState& m, const std::string& commandTail);

// Start-up; false when it ended with its message on row 25.
bool StartManager(ManagerState& m, const std::string& commandTail);

// A hang-up, TERM or the terminal gone: the run is to end now. EndIfWanted throws ManagerEnd
// then; every wait calls it, so a run never outlives its terminal.
bool EndWanted(ManagerState& m);
void EndIfWanted(ManagerState& m);

// Screen writes and key waits shared by the actions (they end the run as EndIfWanted says).
void PutText(ManagerState& m, std::string_view text, int row, int col, uint8_t attr);
int WaitKey(ManagerState& m);                       // blocks until a key
bool WaitKeyOrTicks(ManagerState& m, long ticks);   // true when a key came (and was taken)
bool KeyWaiting(ManagerState& m);                   // takes a waiting key, if any
void PauseForKey(ManagerState& m);                  // up to 4 seconds or a key

// The menu screen and one round of the key loop: returns the chosen item (1-9).
void DrawMenu(ManagerState& m);
int MenuKeyLoop(ManagerState& m);

}  // namespace kx
