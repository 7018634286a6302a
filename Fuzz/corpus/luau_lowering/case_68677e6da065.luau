type A = number & { tag: 'x' }
type B = ((number) -> string)?
type C = Module.Kind<number>
return 0