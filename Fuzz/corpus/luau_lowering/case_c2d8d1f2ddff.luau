local __lw0_str, __lw1_str = 'mine', 'also'
return `{__lw0_str}{__lw1_str}`