--!strict
-- A courtyard lantern keeper: lights lanterns at dusk, counts visitors, and keeps a score.

export type Lantern = {
    id: number,
    lit: boolean,
    brightness: number,
    position: { x: number, y: number, z: number },
    onToggle: ((lantern: Lantern, lit: boolean) -> ())?,
}

type Visitor = { name: string, visits: number, tags: { string } }
type Stats<T = number> = { [string]: T }

local LANTERN_COUNT = 1_0
local FLAGS = 0b0000_0101
local COLOR = 0xFF_CC_00

local lanterns: { Lantern } = {}
local visitors: { [string]: Visitor } = {}
local stats: Stats = { lit = 0, toggles = 0, visitors = 0 }

local function clamp<T>(value: number, low: number, high: number): number
    return if value < low then low elseif value > high then high else value
end

local function makeLantern(id: number): Lantern
    local lantern: Lantern = {
        id = id,
        lit = false,
        brightness = 0,
        position = { x = id * 2, y = 0, z = id // 3 },
        onToggle = nil,
    }
    return lantern
end

for i = 1, LANTERN_COUNT do
    lanterns[#lanterns + 1] = makeLantern(i)
end

local function toggle(lantern: Lantern, lit: boolean)
    if lantern.lit == lit then
        return
    end
    lantern.lit = lit
    stats.toggles += 1
    stats.lit += if lit then 1 else -1
    lantern.brightness = clamp(lantern.brightness + (if lit then 0.5 else -0.5), 0, 1)
    if lantern.onToggle then
        lantern.onToggle(lantern, lit)
    end
end

local function onDusk(hour: number)
    for index, lantern in lanterns do
        if index % 2 == 0 and hour < 20 then
            continue
        end
        toggle(lantern, true)
    end
end

local function greet(name: string): string
    local visitor = visitors[name]
    if not visitor then
        visitor = { name = name, visits = 0, tags = {} }
        visitors[name] = visitor
        stats.visitors += 1
    end
    visitor.visits += 1
    local suffix = if visitor.visits == 1 then "first" elseif visitor.visits == 2 then "second" else `{visitor.visits}th`
    return `Welcome {visitor.name}, this is your {suffix} visit (lanterns lit: {stats.lit}/{#lanterns})`
end

local function summary(): string
    local parts = {}
    for key, value in pairs(stats) do
        parts[#parts + 1] = `{key}={value}`
    end
    table.sort(parts)
    local text = ""
    for _, part in ipairs(parts) do
        text ..= part .. ";"
    end
    return text
end

local function drain(budget: number): number
    local spent = 0
    repeat
        spent += 1
        if spent % 3 == 0 then
            continue
        end
        budget -= 2
    until budget <= 0
    return spent
end

onDusk(19)
greet("ann")
return greet("ann"), summary(), drain(10), FLAGS, COLOR, (stats.lit :: number) // 2
