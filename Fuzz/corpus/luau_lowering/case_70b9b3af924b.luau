local v = if true
  then nil + 1
  else 0