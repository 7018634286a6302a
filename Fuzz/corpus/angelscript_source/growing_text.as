string s = "x";
class Game { void update(float dt) { while (true) s = s + s.substr(0, 64) + formatInt(s.length(), "0", 8); } }
void main() { while (true) s += s; }
