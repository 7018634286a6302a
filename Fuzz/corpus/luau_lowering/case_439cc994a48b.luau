local n = nil

n += 1