local t = {1, 2, 3, n = 'x', [10] = true; 'four'}
return #t, t.n, t[10], t[4]