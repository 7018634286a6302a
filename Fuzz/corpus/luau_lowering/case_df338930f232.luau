local s = `first {1
+ 1} second`
error('boom')