type Map<K, V = string> = { [K]: V }
type Fn = <T>(T) -> T
type U = | 'a' | 'b' | nil
return 1