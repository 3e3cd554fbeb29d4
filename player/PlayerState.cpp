/*
 * Holds the one instance of the player's two shared records, zeroed before main runs.
 */
#include "player/PlayerState.h"

PlayerStateType PlayerState;
PlayerOptionsType PlayerOptions;
