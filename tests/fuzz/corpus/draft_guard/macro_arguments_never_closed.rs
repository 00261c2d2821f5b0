macro_rules! m { ($($r:tt)*) => {} }
m!(x, [1, 2] {
