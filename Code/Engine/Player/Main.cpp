/*
 * Hands the process arguments to PlayerMain and returns its result.
 */
#include "Engine/Player/PlayerMain.h"

int main(int argc, char** argv) { return engine::player::PlayerMain(argc, argv, nullptr); }
