// The game task "StartFunc": its data block is the game record.
#pragma once
#include "start/game_record.h"

int start_func_create();
void continue_save_on_exit(void* record);
int start_func_first_frame(void* record);
int start_func_frame(void* record);
void start_func_release(void* record);

int game_initialize(VmContext* ctx);
void game_uninitialize(VmContext* ctx);
void game_task_frame(VmContext* ctx);
void script_frame(VmContext* ctx);
void frame_rate_update(VmContext* ctx);

// The program's exit code, read by main after KivRun: 1 for a start that
// failed inside the game task (its data could not be used), 3 for a game
// that ended with a file of the player's it had to write at its end not
// written; else 0.
int& game_exit_code();
constexpr int kExitDataError = 1;
constexpr int kExitEndWriteFailed = 3;

// Ends the game in order because its data cannot be used: the reason on
// stderr and in a box (detail: plain text naming the file or the fault),
// exit code 1. The end then writes nothing of the player's.
void game_end_for_data_error(const char* detail);
// True once the game was ended for its data: a start that never ran the
// game leaves system.dat, config.dat and continue.dat as they were.
bool game_ended_for_data_error();
// A file the end had to write (system.dat, continue.dat, config.dat) was
// not written (the box said so): the exit code tells a launcher, unless a
// data error already set one.
void game_end_write_failed();
