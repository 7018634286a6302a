local s = ('a' :: string) .. 'b' :: string
return s