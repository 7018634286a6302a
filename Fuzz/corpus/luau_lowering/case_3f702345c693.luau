type Nested = {
  inner: {
    list: { { id: number } },
    cb: (a: number, b: { n: number }) -> { string },
  },
  read name: string,
}
return 2