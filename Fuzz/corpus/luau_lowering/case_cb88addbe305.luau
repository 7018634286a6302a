local a = 1
for x in a do
end