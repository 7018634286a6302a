export type Config = {
  name: string,
  size: number,
  tags: { string },
  nested: {
    a: number,
    b: (number) -> (),
  },
  last: boolean,
}
local cfg: Config = nil :: any
error('boom')