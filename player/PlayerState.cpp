/*
 * Gives the player's one shared record its storage.
 */
#include "player/PlayerState.h"

// Static storage, so it starts zeroed, as PlayerReset leaves it.
PlayerStateType PlayerState;
