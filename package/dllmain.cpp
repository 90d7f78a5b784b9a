// The package library itself: its load and unload need no work of their own; the class
// and message lists are built by their translation units' static initialisers.
