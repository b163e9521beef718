/* Declares one free function; repeating the declaration on a second inclusion is legal. */
int snedarPlatformPlaceholder();
