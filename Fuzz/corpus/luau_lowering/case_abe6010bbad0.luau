local t = {}
t[
  1
] = 0
t[1] +=
 1
error('boom')