for k, v in
  {1}
do
  if v == 1 then
    continue
  end
end
error('boom')