local s = `a {
  nil .. 'x'
}`