local s = [[ never closed

