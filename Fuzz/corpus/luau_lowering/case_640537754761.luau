local function f<T>(
  a: T,
  b: number
): (
  T, number
)
  return a, b
end
error('boom')