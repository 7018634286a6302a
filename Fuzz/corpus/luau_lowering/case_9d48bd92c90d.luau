return [[long
string]], [==[with ]] inside]==], 'esc\t\65\x41\z
   end'