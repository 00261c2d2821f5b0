#! /* not a shebang */ [allow(unused)]
const A: [char; 4] = [' " ', '\'', '"', '\u{22}'];
const B: &[u8] = b' " '; const C: &str = r##"a"#b"##;
fn f<'a, 'r#b>(x: &'a u8) -> &'a u8 { 'l: loop { break 'l x; } }
const D: f64 = 1.; const E: u8 = 0x1F_u8; const F: f32 = 1e+3f32; /* " /* ' */ " */
const G: char = 'ab'; const H: char = ''; x'a' 'a# "x"s
