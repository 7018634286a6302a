--!strict
-- Engine API declarations (.d.luau), generated from reflection. Do not edit.

declare Mode: {
    Slow: number,
    Fast: number,
}

declare class Widget
    speed: number
    read id: number
    label: string
    where: vector
    function fire(self): ()
    function set(self, a: number): number
    function count(self, arg0: any): number
    function busy(self): boolean
    function mode(self, m: number): number
    function place(self): vector
end
declare Widget: {
    new: (() -> Widget) & ((arg0: number) -> Widget),
    make: (speed: number) -> Widget,
    add: (a: Widget, b: Widget) -> Widget,
}

