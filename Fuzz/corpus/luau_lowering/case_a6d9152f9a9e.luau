local s = 'unfinished
return 1