fn f<'a>(x: &'a str) -> &'a str { x } const B: u8 = b'\'';
